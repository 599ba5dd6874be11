#include "app/dataset_panels.h"

#include "widgets/custom_widgets.h"

#include <QCheckBox>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

// The panels and their query, without a window or a service: the query reads the widgets the panels made
// for the dataset they show.
class TstDatasetPanels final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        filters = std::make_unique<QWidget>();
        new QVBoxLayout(filters.get());
        columns = std::make_unique<QWidget>();
        new QVBoxLayout(columns.get());
        panels = std::make_unique<DatasetPanels>(filters.get(), columns.get());
    }

    void query_reads_the_widgets_of_the_dataset_shown() {
        const Dataset dataset = sample();
        panels->show(dataset);
        const QList<CheckComboBox*> combos = filters->findChildren<CheckComboBox*>();
        QCOMPARE(combos.size(), 3);
        qobject_cast<QStandardItemModel*>(combos[0]->model())->item(1)->setCheckState(Qt::Unchecked);
        panels->column_boxes().at(0)->click();
        QVERIFY(!panels->master_check()->isChecked());

        // The second group of "Ano" is sent under the label's first field and replaces the first one.
        QCOMPARE(QString::fromStdString(panels->query("Acidentes").to_json().dump()),
                 QStringLiteral(R"({"index_bq":"p.acidentes","filters":{"uf":["SP"],"ano":["2021"]},)"
                                R"("columns":["tipo & causa"],"limit":0})"));
    }

    void query_of_another_dataset_or_of_empty_panels_fails() {
        panels->show(sample());
        QVERIFY_THROWS_EXCEPTION(PanelError, panels->query("Outro"));
        panels->clear();
        QVERIFY_THROWS_EXCEPTION(PanelError, panels->query("Acidentes"));
        QVERIFY(panels->master_check() == nullptr);
        QVERIFY(panels->column_boxes().isEmpty());
    }

private:
    static Dataset sample() {
        Dataset dataset;
        dataset.title = "Acidentes";
        dataset.index_bq = "p.acidentes";
        dataset.columns = {"uf", "tipo & causa"}; // "&" would be a mnemonic in a check box's text
        dataset.filters = {{"UF", {{"uf", {Json("SP"), Json("RJ"), Json("99")}}}},
                           {"Ano", {{"ano", {Json(2020)}}, {"ano_2", {Json(2021)}}}}};
        return dataset;
    }

    std::unique_ptr<QWidget> filters;
    std::unique_ptr<QWidget> columns;
    std::unique_ptr<DatasetPanels> panels;
};

QTEST_MAIN(TstDatasetPanels)
#include "tst_dataset_panels.moc"
