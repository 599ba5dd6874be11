/*
 * Converts text to ASCII by running ICU over a UTF-16 copy, then dropping what is still outside
 * ASCII.
 */
#include "app/transliteration.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

QString to_ascii(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Transliterator> latin(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    icu::UnicodeString converted(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    // Without a transliterator the text reaches the filter below unconverted, so a precomposed
    // accented letter is lost whole: "Sífilis" gives "Sfilis".
    if (U_SUCCESS(status) && latin)
        latin->transliterate(converted);
    QString ascii;
    ascii.reserve(converted.length());
    for (int32_t i = 0; i < converted.length(); ++i) {
        const char16_t unit = converted.charAt(i);
        // Both halves of a surrogate pair are above 0x7F, so neither leaves a stray character.
        if (unit < 0x80)
            ascii.append(QChar(unit));
    }
    return ascii;
}

QString file_stem(const QString& title) {
    QString stem = title;
    // Runs are not collapsed: "A, B" ends as "a__b".
    for (QChar& c : stem)
        if (c == u',' || c == u'.' || c == u'-' || c == u' ')
            c = u'_';
    return to_ascii(stem.toLower());
}
