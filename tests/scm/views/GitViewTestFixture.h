/*
 * Gives each test a throwaway git repository, a connection whose fields point at it, and as many
 * live views as it asks for. SetUp builds the repository and the connection; a test then commits
 * through the CLI, calls show for a view over a fresh model, and works the sheets and lists with
 * the static helpers. Commits made before show are part of the view's first load. A view gets
 * plain pointers to the model, connection and UI state held here, so the views must be destroyed
 * first.
 */
#pragma once

// A git tab's view made by start-up's own registration over a real tab model, on a repository
// made with the git CLI, for the view tests of the history side and the sheets.

#include "../GitTestRepo.h"

#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitRepositoryView.h"
#include "shell/UIState.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace gittest {

class GitViewFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
        GitIdentityTesting::setHome(GitIdentityTesting::Home{home_, std::nullopt});
        // The defaults outlive a single test, so an author stored earlier would otherwise carry
        // over into this one.
        for (const char* key : {"gitAuthorName", "gitAuthorEmail"}) appGroupDefaults().remove(QString::fromLatin1(key));
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        ConnectionFields fields;
        fields.path = repo_;
        connection_->setFields(fields);
    }
    void TearDown() override {
        // Views go before the models they point at. The members are declared in the order that
        // gives the same sequence on destruction.
        views_.clear();
        models_.clear();
        GitIdentityTesting::setHome(std::nullopt);
    }
    void commit(const QString& file, const QByteArray& text, const QString& message) {
        ASSERT_TRUE(writeFile(repo_ + u'/' + file, text));
        ASSERT_TRUE(commitAll(repo_, message));
    }
    QString rev(const QString& what) { return gitOut(repo_, {QStringLiteral("rev-parse"), what}).trimmed(); }

    // The registered view over a model of its own on the given core, shown and opened.
    GitRepositoryView* show(const GitCoreApi& api = GitCoreApi::real()) {
        models_.push_back(std::make_unique<GitTabModel>(connection_.get(), api));
        ViewRegistry::ViewContext c;
        c.ui = &ui_;
        c.connection = connection_.get();
        c.model = models_.back().get();
        auto* view =
            qobject_cast<GitRepositoryView*>(ViewRegistry::shared().makeView(ViewRegistry::View::gitRepository, c));
        // ASSERT_* needs a function returning void, so a failed cast is recorded here and handed
        // to the caller as null.
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        views_.emplace_back(view);
        // A 1280 × 800 screen's window.
        view->resize(1200, 760);
        view->show();
        GitTabModel* m = view->model();
        // A timeout is recorded as a failure, yet the view is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m->loaded() && !m->loading(); }, 60000));
        return view;
    }
    // Null means either that no visible sheet came within ten seconds or that the sheet holds no
    // child of type Content.
    template <typename Content>
    static Content* sheetContent(GitRepositoryView* view, GitRepositoryView::Sheet which) {
        QDialog* d = nullptr;
        if (!QTest::qWaitFor([&] { return (d = view->sheet(which)) && d->isVisible(); }, 10000)) return nullptr;
        return d->findChild<Content*>();
    }
    // A click on a list's row as a person makes it, with keys held if asked.
    static void clickRow(QAbstractItemView* list, int row, Qt::KeyboardModifiers keys = {}) {
        const QModelIndex index = list->model()->index(row, 0);
        // visualRect answers in viewport coordinates, so the row has to be scrolled into sight
        // before its centre can be clicked, and the click goes to the viewport.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, list->visualRect(index).center());
    }

    QTemporaryDir dir_;
    QString home_;
    QString repo_;
    std::unique_ptr<Connection> connection_;
    UIState ui_;
    std::vector<std::unique_ptr<GitTabModel>> models_;
    std::vector<std::unique_ptr<GitRepositoryView>> views_;
};

}  // namespace gittest
