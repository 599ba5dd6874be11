#include "core/file_error.h"
#include "core/vorn_error.h"

#include <QTest>

#include <new>
#include <stdexcept>

// What the user is told of a failure that ended his request.
class TestVornError final : public QObject {
    Q_OBJECT

private slots:
    // A named error's text is meant for the user and shown as it is; anything else says that it was unexpected.
    void user_reason_names_what_failed() {
        QCOMPARE(user_reason(FileError(QStringLiteral("Não foi possível gravar a.csv: disco cheio."))),
                 QStringLiteral("Não foi possível gravar a.csv: disco cheio."));
        QCOMPARE(user_reason(std::bad_alloc()), QStringLiteral("Não há memória suficiente para concluir a operação."));
        QCOMPARE(user_reason(std::logic_error("vector::_M_range_check")),
                 QStringLiteral("Erro inesperado: vector::_M_range_check"));
    }
};

QTEST_GUILESS_MAIN(TestVornError)
#include "tst_vorn_error.moc"
