#pragma once

#include <QString>

// Plain ASCII for a Unicode text: letters lose their accents, other characters take their nearest
// ASCII form, and whatever has none is dropped.
QString to_ascii(const QString& text);

// The file stem of a dataset title: commas, full stops, hyphens and spaces become "_", then lower
// case, then plain ASCII ("Sífilis em Gestante" gives "sifilis_em_gestante").
QString file_stem(const QString& title);
