#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class CompletingTextView;
class CompletionDriver;
class DatabaseTabModel;
class SchemaMetadata;
class SqlHighlighter;

// The query mode's SQL editor: the tab model's `query` text in a completing text view, coloured
// as SQL with the schema's names, with the completion popup while a name or "." is typed. The
// text is bound both ways: typing writes the model, and the view's text is replaced only when
// the model's differs, so typing never comes back round.
class SQLQueryEditor : public QWidget {
    Q_OBJECT
public:
    explicit SQLQueryEditor(DatabaseTabModel& model, QWidget* parent = nullptr);

    CompletingTextView* textView() const { return view_; }
    SqlHighlighter* highlighter() const { return highlighter_; }
    // Table words plus column words of the metadata the colouring was last made with.
    int highlightedWordVersion() const { return highlightedWordVersion_; }

    // The monospaced 12.5-point editor font.
    static QFont editorFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentsChanged(int position, int charsRemoved, int charsAdded);
    // Writes the view's edit to the model: in place while the model's text is the view's plain
    // text, whole otherwise.
    void writeEdit(int position, int charsAdded);
    void modelQueryChanged();
    void followMetadata();
    void scheduleWordCheck();
    void checkWordVersion();

    QPointer<DatabaseTabModel> model_;
    CompletingTextView* view_;
    SqlHighlighter* highlighter_;
    CompletionDriver* driver_;
    QPointer<SchemaMetadata> metadata_;
    QMetaObject::Connection metadataWords_[3];
    int highlightedWordVersion_ = 0;
    bool applyingModelText_ = false;
    // Set while the view's own text goes to the model: the change it reports back is that text.
    bool writingModelText_ = false;
    // The model's text is the view's plain text as it was before the change being reported.
    bool modelMirrorsView_ = false;
    bool wordCheckPending_ = false;
};
