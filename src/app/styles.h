#pragma once

#include <QFont>
#include <QString>

// The looks that the window gives at run time to what the panels and the preview create or fill.
namespace styles {

// The slim scroll bars: 10 px, transparent ground, no arrow buttons, a rounded grey handle.
inline QString slim_scroll_bars() {
    return QStringLiteral(
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 0px 0px 0px 0px; }\n"
        "QScrollBar::handle:vertical { background: #b0b0b0; border-radius: 5px; min-height: 20px; }\n"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background: none; height: 0px; width: 0px; }\n"
        "QScrollBar:horizontal { height: 10px; background: transparent; margin: 0px 0px 0px 0px; }\n"
        "QScrollBar::handle:horizontal { background: #b0b0b0; border-radius: 5px; min-width: 20px; }\n"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { background: none; height: 0px; "
        "width: 0px; }\n");
}

inline QString panel() {
    return QStringLiteral("QScrollArea { background-color: #FFFFFF; border: 1px solid #343434; border-radius: 18px; "
                          "padding-left: 20px; padding-right: 5px; }\n") +
           slim_scroll_bars();
}

inline QString preview_table() {
    return QStringLiteral("QTableWidget { background-color: #FFFFFF; padding-left: 10px; border-radius: 18px; "
                          "border: 1px solid #343434; }\n"
                          "QTableWidget::item:selected { background-color: #E74410; color: #FFFFFF; }\n"
                          "QTableWidget::item { padding: 5px; color: #343434; }\n") +
           slim_scroll_bars();
}

inline QString preview_header() {
    return QStringLiteral("QHeaderView::section { background-color: #FFFFFF; color: #15171B; }");
}

inline QString panel_note() {
    return QStringLiteral("color: #343434");
}

inline QString panel_item() {
    return QStringLiteral("background-color: #FFFFFF; color: #343434; padding: 5px");
}

inline QString filter_selector() {
    return QStringLiteral("background-color: #FFFFFF; color: #E74410; padding: 5px; border: 1px solid; "
                          "border-color: #343434; border-radius: 15px");
}

// A button inside a panel, drawn as the filters' drop-downs are.
inline QString panel_button() {
    return QStringLiteral(
        "QPushButton { background-color: #FFFFFF; color: #E74410; padding: 5px 12px; border: 1px solid "
        "#343434; border-radius: 15px }\n"
        "QPushButton:disabled { color: #9A9A9A; border-color: #9A9A9A }");
}

// Labels, group check boxes and the master check box of the panels, and the progress dialog.
inline QFont small_font() {
    return QFont(QStringLiteral("Noto sans"), 10);
}

} // namespace styles
