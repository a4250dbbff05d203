#pragma once

// The two view builders the dropdown's scanning face shares with any window that shows
// statistics: one line of a two-column statistic, and a rounded card around a column.

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvin::shellapp::RegisterViews {

struct StatRow {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLabel* value = nullptr;
};

// A 28 pixel line: the label in t1Solid on the left, the value in a monospaced face on the
// right, in accent when `valueIsAccent`, else in t0; at least 8 pixels between them.
StatRow statRow(const QString& label, const QString& value, bool valueIsAccent, QWidget* parent);

// A card of bg1 with 8 pixel corners and a 1 pixel rule border, holding `stack` 16 pixels in
// from every edge.
QFrame* card(QVBoxLayout* stack, QWidget* parent);

}  // namespace tolvin::shellapp::RegisterViews
