#pragma once
// Text between the form's UTF-8 and Qt's QString.
#include <string>

#include <QString>

namespace platform {

inline QString ToQt(const std::string& Text)
{
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}
inline std::string FromQt(const QString& Text) { return Text.toStdString(); }

// Qt breaks lines at "\n"; the form writes Windows line ends.
inline QString WithQtLineEnds(const std::string& Text)
{
  return ToQt(Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace platform
