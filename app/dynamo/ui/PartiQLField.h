#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class CompletingTextView;
class CompletionDriver;
class DynamoDBTabModel;

// The PartiQL statement editor of a DynamoDB tab: a monospaced text view whose completion popup
// offers the tables, the attributes and the PartiQL keywords of the word being typed. Return runs
// the statement (submitted) instead of breaking the line; while the popup shows, Return takes its
// entry first.
class PartiQLField : public QWidget {
    Q_OBJECT
public:
    explicit PartiQLField(QWidget* parent = nullptr);

    // Monospaced, 12 pixels.
    static QFont editorFont();

    QString text() const;
    // Replaces the text only when it differs, so an echo of the field's own typing keeps the caret.
    void setText(const QString& text);
    const QStringList& tables() const { return tables_; }
    void setTables(const QStringList& tables) { tables_ = tables; }
    const QStringList& attributes() const { return attributes_; }
    void setAttributes(const QStringList& attributes) { attributes_ = attributes; }
    // Shown over the empty field, in the tertiary colour.
    QString placeholderText() const;
    void setPlaceholderText(const QString& text);

    // Follows the tab: the text is its statement both ways, the tables and its current columns
    // are offered, and Return asks it to run the statement the way its Run button does (a write
    // waits for confirmation).
    void bindTo(DynamoDBTabModel* model);

    CompletingTextView* textView() const { return view_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The person changed the text.
    void textEdited(const QString& text);
    // Return or Enter outside the popup.
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The rounded outline around the text.
    void paintEvent(QPaintEvent* event) override;

private:
    void contentsChanged(int position, int charsRemoved, int charsAdded);

    CompletingTextView* view_;
    CompletionDriver* driver_;
    QStringList tables_;
    QStringList attributes_;
    // Set while the bound text comes in: it is neither written back nor completed.
    bool applyingText_ = false;
};
