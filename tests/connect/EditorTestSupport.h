#pragma once

// What the connection editor's tests share: a store file of their own, a recording analytics
// seam, an engine wrapper that counts and keeps the requests it was given, and the footer's
// alert as a person reads it.

#include "../library/store_support.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/engines/ConnectorEngine.h"
#include "connect/ui/ConnectionEditorFooter.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "support/RecordingAnalytics.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace editortest {

constexpr int waitMs = 60000;

using RecordingAnalytics = orveltest::RecordingAnalytics;

// Hands each request to the kind's real engine after noting it.
class CountingEngine : public ConnectorEngine {
public:
    explicit CountingEngine(std::shared_ptr<ConnectorEngine> inner) : inner_(std::move(inner)) {}
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override {
        {
            QMutexLocker hold(&mutex());
            requests().append(request);
        }
        return inner_->test(request);
    }
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QList<ConnectorRequest>& requests() {
        static QList<ConnectorRequest> r;
        return r;
    }
    static qsizetype count() {
        QMutexLocker hold(&mutex());
        return requests().size();
    }
    static ConnectorRequest last() {
        QMutexLocker hold(&mutex());
        return requests().isEmpty() ? ConnectorRequest{} : requests().last();
    }
    // Wraps the factory registered for the kind now.
    static void wrap(ConnectionKind kind) {
        std::shared_ptr<ConnectorEngine> inner = connectorEngine(kind);
        ConnectorEngines::registerFactory(kind,
                                          [inner](ConnectionKind) { return std::make_shared<CountingEngine>(inner); });
    }

private:
    std::shared_ptr<ConnectorEngine> inner_;
};

// A short connection-test time-out for one scope, the earlier value again afterwards.
class ShortTestTimeout {
public:
    explicit ShortTestTimeout(qint64 seconds)
        : old_(OrvelPreferences::shared().readInteger(QStringLiteral("testConnectionTimeout"))) {
        OrvelPreferences::shared().setInteger(seconds, QStringLiteral("testConnectionTimeout"));
    }
    ~ShortTestTimeout() { OrvelPreferences::shared().setInteger(old_, QStringLiteral("testConnectionTimeout")); }

private:
    qint64 old_;
};

inline QLineEdit* field(QWidget* sheet, const char* name) {
    return sheet->findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Replaces the field's text the way a person does: select all, type.
inline void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

struct ShownAlert {
    QString title;
    QString text;
    QStringList buttons;
};

// Waits for the result alert, reads it and presses its one button.
inline std::optional<ShownAlert> answerAlert(ConnectionEditorSheet* sheet, int timeout = waitMs) {
    if (!QTest::qWaitFor([&] { return sheet->footer()->alert() && sheet->footer()->alert()->isVisible(); }, timeout))
        return std::nullopt;
    QMessageBox* box = sheet->footer()->alert();
    // The text as drawn: plain, whatever it holds.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label || label->textFormat() != Qt::PlainText) return std::nullopt;
    ShownAlert shown{box->windowTitle(), label->text(), {}};
    for (QAbstractButton* b : box->buttons()) shown.buttons.append(b->text());
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !sheet->form()->isShowingTestResult(); }, timeout)) return std::nullopt;
    return shown;
}

}  // namespace editortest
