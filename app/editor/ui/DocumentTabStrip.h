#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class EditorDocument;
class EditorSession;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;

// The close control of a document tab: a dot while the document has unsaved changes, the cross
// while pointed at or when it has none.
class DocumentTabCloseControl : public QAbstractButton {
    Q_OBJECT
public:
    explicit DocumentTabCloseControl(QWidget* parent = nullptr);

    bool isDirty() const { return m_isDirty; }
    void setDirty(bool dirty);
    bool isHovering() const { return m_isHovering; }

    QSize sizeHint() const override { return {12, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_isDirty = false;
    bool m_isHovering = false;
};

// One tab of the strip: the browser's or a document's. Clicking it activates it; a document tab
// carries the close control, and offers "Close" to assistive technology.
class DocumentStripTab : public QWidget {
    Q_OBJECT
public:
    DocumentStripTab(const QString& symbol, bool closable, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setSymbol(const QString& symbol);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // While a document is saved with its progress shown: a spinner in the icon's place.
    void setBusy(bool busy);
    bool isBusy() const;
    DocumentTabCloseControl* closeControl() const { return m_close; }

Q_SIGNALS:
    // A click or the accessible press: the person brings the tab to the front.
    void activateRequested();
    // The close control or the accessible "Close" of a document tab.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString m_symbol;
    bool m_active = false;
    DocumentTabCloseControl* m_close = nullptr;
    QLabel* m_icon = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_title = nullptr;
};

// The row of tabs above a pane that shows either its own browser content or one of the documents
// of an editor session: the browser tab first, then one tab per open document. It holds no state
// of its own and follows the session.
class DocumentTabStrip : public QWidget {
    Q_OBJECT
public:
    DocumentTabStrip(EditorSession& session, const QString& browserTitle, const QString& browserSymbol,
                     QWidget* parent = nullptr);

    DocumentStripTab* browserTab() const { return m_browser; }
    QList<DocumentStripTab*> documentTabs() const { return m_tabs; }
    QWidget* divider() const { return m_divider; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // The symbol of a document's source.
    static QString documentSymbol(const EditorDocument& document);
    // "title, Local[, unsaved changes][, saving]".
    QString accessibleNameOf(const EditorDocument& document) const;

private:
    void rebuild();
    void refresh();
    void watch(EditorDocument* document);

    QPointer<EditorSession> m_session;
    DocumentStripTab* m_browser = nullptr;
    QWidget* m_divider = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QList<DocumentStripTab*> m_tabs;
    QList<QUuid> m_tabIDs;
};
