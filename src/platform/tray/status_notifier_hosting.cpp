#include "platform/tray/status_notifier_hosting.h"

#include <QCursor>
#include <QMenu>

namespace tolvin::tray {

bool panelShowsLabels(const QString& desktops) {
    for (const QString& desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (desktop.compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0) return false;
    }
    return true;
}

QList<QImage> iconImages(const QIcon& icon) {
    QList<QImage> out;
    for (int side : kIconSizes) {
        QImage image = icon.pixmap(QSize(side, side)).toImage();
        // A pixmap of a screen with a scale factor comes out larger than asked.
        if (image.width() != side || image.height() != side) {
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        out.append(image);
    }
    return out;
}

DBusImageList iconPixmaps(const QIcon& icon) {
    DBusImageList out;
    for (const QImage& image : iconImages(icon)) out.append(toDBusImage(image));
    return out;
}

StatusNotifierHosting::StatusNotifierHosting(QDBusConnection bus, const QString& id,
                                             const QString& title,
                                             std::optional<std::string> iconFolder)
    : labelsShown(panelShowsLabels(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))),
      item_(bus, id, title),
      exporter_(bus) {
    if (iconFolder) iconTheme_ = std::make_unique<TrayIconTheme>(std::move(*iconFolder));
    item_.onActivate = [this](QPoint at) { clickedAt(at); };
    item_.onSecondaryActivate = [this](QPoint at) { clickedAt(at); };
    item_.onContextMenu = [this](QPoint at) {
        if (menu_) menu_->popup(at == QPoint(0, 0) ? QCursor::pos() : at);
    };
    QObject::connect(&item_, &StatusNotifierItem::watcherLost, &item_, [this] {
        if (onHostLost) onHostLost();
    });
    exporter_.onTriggered = [this](const TrayMenuPath& path) {
        if (onMenuTriggered) onMenuTriggered(path);
    };
}

bool StatusNotifierHosting::start() {
    if (exporter_.exportOnBus()) item_.setMenu(QString::fromLatin1(DBusMenuExporter::kObjectPath));
    return item_.start();
}

void StatusNotifierHosting::clickedAt(QPoint reported) {
    // Some panels report no place (0, 0); the pointer is then the best guess of the icon's.
    leftClicked(reported == QPoint(0, 0) ? QCursor::pos() : reported);
}

void StatusNotifierHosting::draw(const StatusItemLook& look) {
    drawIcon(labelsShown ? look.glyph : look.glyphAndFigure);
    item_.setToolTip(look.toolTip);
    item_.setLabel(labelsShown ? look.figure : QString(),
                   labelsShown ? look.figureGuide : QString());
    item_.setNeedsAttention(look.alert);
}

void StatusNotifierHosting::drawIcon(const QIcon& icon) {
    const QList<QImage> images = iconImages(icon);
    DBusImageList pixmaps;
    for (const QImage& image : images) pixmaps.append(toDBusImage(image));
    // A picture that could not be written by name is tried again with the next look.
    const bool named = !iconTheme_ || !item_.iconName().isEmpty();
    if (named && sameImages(pixmaps, item_.icon())) return;
    if (iconTheme_) {
        if (iconTheme_->publish(images)) {
            iconThemeFailures_.succeeded();
        } else {
            iconThemeFailures_.failed("not published", iconTheme_->lastError());
        }
    }
    item_.setIcon(pixmaps, iconTheme_ ? iconTheme_->iconName() : QString(),
                  iconTheme_ ? iconTheme_->themePath() : QString());
}

void StatusNotifierHosting::setMenuEntries(const std::vector<TrayMenuEntry>& entries) {
    exporter_.setEntries(entries);
}

}  // namespace tolvin::tray
