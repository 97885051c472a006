#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace varnow {

// Our texts are UTF-8 std::strings; Qt's are UTF-16.
inline QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace varnow
