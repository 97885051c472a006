#include "platform/win32/taskbar_button.h"

#include <shobjidl.h>

#include <algorithm>

namespace varnow::platform::win32 {
namespace {

// The shell's taskbar object for one thread. COM objects belong to the
// apartment that made them, and the window calls from its own thread, so each
// thread makes and keeps its own for as long as it lives.
class TaskbarList {
public:
    TaskbarList()
    {
        // The toolkit has usually set the thread up already (S_FALSE), or in
        // another model (RPC_E_CHANGED_MODE), which serves as well and is not
        // ours to undo.
        _com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ITaskbarList3* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list))))
            return;
        if (FAILED(list->HrInit())) {
            list->Release();
            return;
        }
        _list = list;
    }
    ~TaskbarList()
    {
        if (_list != nullptr)
            _list->Release();
        if (_com_ready)
            CoUninitialize();
    }
    TaskbarList(const TaskbarList&) = delete;
    TaskbarList& operator=(const TaskbarList&) = delete;

    ITaskbarList3* get() const { return _list; }

private:
    bool _com_ready = false;
    ITaskbarList3* _list = nullptr;
};

TBPFLAG flag_of(TaskbarState state)
{
    switch (state) {
    case TaskbarState::indeterminate:
        return TBPF_INDETERMINATE;
    case TaskbarState::normal:
        return TBPF_NORMAL;
    case TaskbarState::error:
        return TBPF_ERROR;
    case TaskbarState::none:
        break;
    }
    return TBPF_NOPROGRESS;
}

}  // namespace

bool set_taskbar_progress(HWND window, const TaskbarProgress& progress)
{
    if (IsWindow(window) == 0)
        return false;
    thread_local TaskbarList taskbar;
    ITaskbarList3* list = taskbar.get();
    if (list == nullptr)
        return false;
    if (FAILED(list->SetProgressState(window, flag_of(progress.state))))
        return false;
    if (progress.state != TaskbarState::normal && progress.state != TaskbarState::error)
        return true;
    // A failure before any share fills the whole button, so that its colour
    // shows at all.
    if (progress.state == TaskbarState::error && (progress.done == 0 || progress.total == 0))
        return SUCCEEDED(list->SetProgressValue(window, 1, 1));
    return SUCCEEDED(list->SetProgressValue(window, std::min(progress.done, progress.total), progress.total));
}

}  // namespace varnow::platform::win32
