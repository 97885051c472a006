#pragma once

#include "ui/dialogs.h"

#include <QString>

#include <cstdio>

namespace varnow {

// Message boxes written as lines to a stream instead of shown, for programs
// that run the window without anyone to click (the screenshot tool, harnesses).
// Questions are answered no, unless told to answer yes.
class PrintedDialogs final : public Dialogs {
public:
    explicit PrintedDialogs(std::FILE* stream, bool answer_yes = false)
        : stream_(stream)
        , answer_yes_(answer_yes)
    {
    }

    void info(QWidget*, const QString& text) override { print("info", text); }
    void warning(QWidget*, const QString& text) override { print("warning", text); }
    void error(QWidget*, const QString& text) override { print("error", text); }
    bool ask_yes_no(QWidget*, const QString& text) override
    {
        print("question", text);
        return answer_yes_;
    }

private:
    void print(const char* kind, const QString& text)
    {
        std::fprintf(stream_, "%s box: %s\n", kind, text.toUtf8().constData());
        std::fflush(stream_);
    }

    std::FILE* stream_;
    bool answer_yes_;
};

}  // namespace varnow
