#include "ftp/client/server_text.h"

#include <QList>

QString server_text(const std::string& text) {
    // A reply's own line end and padding go; anything else, even a character that counts as space, is shown.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    const QString decoded =
        first == std::string::npos ? QString() : QString::fromUtf8(text.data() + first, qsizetype(last + 1 - first));
    QString shown;
    shown.reserve(decoded.size());
    for (const char32_t c : decoded.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            shown += QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}
