#pragma once

// The status item's picture as icons by name, for panels that load an item's icon only from an
// icon theme and ignore its pixmaps. Each picture gets a theme folder of its own, named after
// its content, with one PNG per size in the layout a theme lookup accepts
// (<folder>/hicolor/<N>x<N>/apps/<name>.png). Such panels keep icons by name and rescan a theme
// folder only when its top changes, so a new picture is a new name in a new folder, never a
// file rewritten in place; the folders of earlier pictures are removed. The root is a private
// folder (ours, mode 0700, never a link), checked before anything is written or removed in it,
// and it goes with the theme.

#include <QImage>
#include <QList>
#include <QString>
#include <string>

namespace tolvin::tray {

class TrayIconTheme {
  public:
    // `root` holds the picture folders and nothing else of anyone's.
    explicit TrayIconTheme(std::string root);
    // What a quit leaves behind would name a picture no item shows: the pictures go, and the
    // root with them when nothing else is in it.
    ~TrayIconTheme();
    TrayIconTheme(const TrayIconTheme&) = delete;
    TrayIconTheme& operator=(const TrayIconTheme&) = delete;

    // Writes the picture (one image per size, square) unless it is the one written last. False
    // when it could not be written; then there is no name until a later picture is written.
    bool publish(const QList<QImage>& sizes);

    // Empty until a picture is written.
    QString iconName() const { return iconName_; }
    // The folder a panel adds to its icon theme search path.
    QString themePath() const { return themePath_; }
    // Why the last publish failed, for the log.
    const std::string& lastError() const { return lastError_; }

  private:
    void removePicturesOtherThan(const std::string& keep) const;

    std::string root_;
    std::string hash_;
    QString iconName_;
    QString themePath_;
    std::string lastError_;
};

// The content name of a picture: a short hash of its PNGs.
std::string pictureHash(const QList<QByteArray>& pngs);

}  // namespace tolvin::tray
