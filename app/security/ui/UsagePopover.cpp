/*
 * Builds a popup with one flat button for each connection it is given and reports the one clicked.
 * The constructor fills the pointer list and the button list in step and wires each click to close
 * the popup, then emit the choice. Connections can be destroyed while the popup is up, so both the
 * click handler and the accessor test their guarded pointer first.
 */
#include "security/ui/UsagePopover.h"

#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UsagePopover::UsagePopover(Credential*, const QList<Connection*>& connections, QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(210);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto* heading = UiStyle::plainLabel(QStringLiteral("Used By").toUpper());
    QFont headingFont = UiStyle::font(10, QFont::DemiBold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading->setFont(headingFont);
    heading->setObjectName(QStringLiteral("usageHeading"));
    // HexArgb keeps the alpha of a translucent colour in the style sheet; the plain name() would
    // drop it.
    heading->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    column->addWidget(heading);

    auto* list = new QVBoxLayout;
    list->setSpacing(2);
    for (Connection* connection : connections) {
        connections_.append(connection);
        // kind() reads a kind text naming no kind as postgres.
        const ConnectionKind kind = connection->kind();
        auto* button = new QPushButton(SymbolCatalog::icon(symbolName(kind), 10, kindColor(kind)), connection->name());
        button->setFlat(true);
        button->setFont(UiStyle::font(12));
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px 0; }"));
        buttons_.append(button);
        list->addWidget(button);
        QPointer<Connection> chosen(connection);
        connect(button, &QPushButton::clicked, this, [this, chosen] {
            // WA_DeleteOnClose deletes through deleteLater(), so this object still exists for the
            // emit after close().
            close();
            if (chosen) Q_EMIT connectionChosen(chosen);
        });
    }
    column->addLayout(list);
    auto* note = UiStyle::plainLabel(QStringLiteral("Changing this credential changes all of them."));
    note->setObjectName(QStringLiteral("usageNote"));
    note->setFont(UiStyle::font(10.5));
    note->setContentsMargins(0, 1, 0, 0);
    note->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::tertiary(palette()).name(QColor::HexArgb)));
    column->addWidget(note);
}

// Leaves out destroyed connections, so positions here need not match connectionButtons(): given A,
// B and C with B destroyed, index 1 is C, while button 1 is still B's.
QList<Connection*> UsagePopover::connections() const {
    QList<Connection*> out;
    for (const auto& c : connections_)
        if (c) out.append(c);
    return out;
}

#include "moc_UsagePopover.cpp"
