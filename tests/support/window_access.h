#pragma once

#include "app/dataset_panels.h"
#include "widgets/interface.h"
#include "app/main_window.h"

#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

// The one door from the tests into MainWindow's private state: its widgets, its panels and
// the dialog of the running download. Anything a user can see is better found by object name.
struct MainWindowAccess {
    static Ui::MainWindow* ui(const MainWindow& window) { return window.ui.get(); }
    static DatasetPanels* panels(const MainWindow& window) { return window.panels; }
    static QPointer<QProgressDialog> progress_dialog(const MainWindow& window) { return window.progress_dialog; }
    static QList<QWidget*> locked_widgets(const MainWindow& window) { return window.locked_widgets(); }
};

inline Ui::MainWindow* ui_of(const MainWindow& window) {
    return MainWindowAccess::ui(window);
}

inline DatasetPanels* panels_of(const MainWindow& window) {
    return MainWindowAccess::panels(window);
}

inline QPointer<QProgressDialog> progress_dialog_of(const MainWindow& window) {
    return MainWindowAccess::progress_dialog(window);
}
