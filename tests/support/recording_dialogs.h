#pragma once

#include "ui/dialogs.h"

#include <QString>

#include <string>
#include <vector>

namespace varnow::test {

// Records every message box instead of showing it; questions get a set answer.
class RecordingDialogs final : public Dialogs {
public:
    struct Shown {
        std::string kind;
        QString text;
    };

    void info(QWidget*, const QString& text) override { shown.push_back({"info", text}); }
    void warning(QWidget*, const QString& text) override { shown.push_back({"warning", text}); }
    void error(QWidget*, const QString& text) override { shown.push_back({"error", text}); }
    bool ask_yes_no(QWidget*, const QString& text) override
    {
        shown.push_back({"question", text});
        return answer_yes;
    }

    // Only the boxes of one kind: the window's first status probe may add an
    // offline warning to any test that runs the event loop long enough.
    std::vector<Shown> of_kind(const std::string& kind) const
    {
        std::vector<Shown> kept;
        for (const auto& box : shown) {
            if (box.kind == kind)
                kept.push_back(box);
        }
        return kept;
    }

    std::vector<Shown> shown;
    bool answer_yes = false;
};

}  // namespace varnow::test
