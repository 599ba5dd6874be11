#include "main_window.h"

#include "interface.h"

#include <QLayout>
#include <QWidget>

void MainWindow::empty_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide(); // gone from sight now, destroyed once control is back in the event loop
            widget->deleteLater();
        }
        if (QLayout* nested = item->layout())
            empty_layout(nested);
        delete item;
    }
}

void MainWindow::clear_filters() {
    empty_layout(ui->scrollAreaWidgetContents->layout());
    ui->scrollAreaWidgetContents->update();
    empty_layout(ui->scrollAreaWidgetContents_2->layout());
    ui->scrollAreaWidgetContents_2->update();
    ui->scrollArea_2->update();
}
