#pragma once

#include "ui/desktop_notices.h"

#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace varnow::test {

// Records every desktop notice instead of showing it.
class RecordingNotices final : public DesktopNotices {
public:
    struct Notice {
        std::string title;
        std::string text;
        bool operator==(const Notice&) const = default;
        friend void PrintTo(const Notice& notice, std::ostream* out)
        {
            *out << '"' << notice.title << "\": \"" << notice.text << '"';
        }
    };

    void notify(QWidget&, const QString& title, const QString& text) override
    {
        shown.push_back({title.toStdString(), text.toStdString()});
    }

    std::vector<Notice> shown;
};

}  // namespace varnow::test
