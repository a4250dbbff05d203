#pragma once

// The dropdown's native faces: first-scan progress, the empty-computer notice, the failure
// notice, and the footer with its three doors.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "desktop/gui/widgets/register_controls.h"

namespace tolvin::shellapp {

struct ScanningFace {
    QWidget* face = nullptr;
    QLabel* filesValue = nullptr;
    // The second line: hidden until it has a figure (the tokens come only once the scan
    // prices what it read), its place kept so that the card does not jump.
    QWidget* secondRow = nullptr;
    QLabel* secondLabel = nullptr;
    QLabel* secondValue = nullptr;
};

struct EmptyComputerFace {
    QWidget* face = nullptr;
    QLabel* headline = nullptr;  // also where a projects root that cannot be read is said
};

ScanningFace makeScanningFace(QWidget* parent);
EmptyComputerFace makeEmptyComputerFace(QWidget* parent);
QWidget* makeFailedFace(QWidget* parent);

struct Footer {
    QWidget* strip = nullptr;
    DropdownFooterDoorButton* doors[3] = {nullptr, nullptr, nullptr};  // desk, settings, statement
};
Footer makeFooter(QWidget* parent);

}  // namespace tolvin::shellapp
