#include "platform/tray/tray_icon_theme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <algorithm>
#include <exception>
#include <string_view>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/hashing/sha256.h"
#include "base/places/app_paths.h"

namespace tolvin::tray {
namespace {

constexpr std::size_t kHashDigits = 12;
constexpr std::string_view kNamePrefix = "tolvin-";

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

bool isPictureFolderName(const std::string& name) {
    return name.size() == kHashDigits && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string sizeFolder(int side) {
    const std::string n = std::to_string(side);
    return "hicolor/" + n + "x" + n + "/apps";
}

}  // namespace

std::string pictureHash(const QList<QByteArray>& pngs) {
    std::string all;
    for (const QByteArray& png : pngs)
        all.append(png.constData(), static_cast<std::size_t>(png.size()));
    return sha256Hex(all).substr(0, kHashDigits);
}

TrayIconTheme::TrayIconTheme(std::string root) : root_(std::move(root)) {}

TrayIconTheme::~TrayIconTheme() {
    struct stat entry {};
    if (::lstat(root_.c_str(), &entry) != 0) return;
    // Nothing is removed through a link or in a folder of someone else's.
    if (!AppPaths::ensurePrivateFolder(root_)) return;
    removePicturesOtherThan({});
    // Only once empty: whatever else is there is not ours to remove.
    ::rmdir(root_.c_str());
}

bool TrayIconTheme::publish(const QList<QImage>& sizes) {
    QList<QByteArray> pngs;
    for (const QImage& image : sizes) {
        pngs.append(pngOf(image));
        if (pngs.back().isEmpty()) {
            lastError_ = "a tray icon could not be encoded as PNG";
            return false;
        }
    }
    const std::string hash = pictureHash(pngs);
    if (hash == hash_) return true;
    // The folder is made and checked before anything is written or removed in it: a link
    // would carry the pictures elsewhere and the removal of old ones into another's folder.
    std::string whyNot;
    if (!AppPaths::ensurePrivateFolder(root_, &whyNot)) {
        lastError_ = whyNot;
        hash_.clear();
        iconName_.clear();
        themePath_.clear();
        return false;
    }

    const std::string folder = joinPath(root_, hash);
    const std::string name = std::string(kNamePrefix) + hash;
    try {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const std::string path =
                joinPath(joinPath(folder, sizeFolder(sizes[i].width())), name + ".png");
            writeFileAtomically(path, std::string_view(pngs[i].constData(), pngs[i].size()));
        }
    } catch (const std::exception& error) {
        lastError_ = error.what();
        RealFileSystem::shared().removeAll(folder);
        // A name left for the picture before would show the wrong picture.
        hash_.clear();
        iconName_.clear();
        themePath_.clear();
        return false;
    }
    hash_ = hash;
    iconName_ = QString::fromStdString(name);
    themePath_ = QString::fromStdString(folder);
    removePicturesOtherThan(hash_);
    return true;
}

void TrayIconTheme::removePicturesOtherThan(const std::string& keep) const {
    const RealFileSystem& fs = RealFileSystem::shared();
    const auto names = fs.listDirectory(root_);
    if (!names) return;
    for (const std::string& entry : *names) {
        if (entry != keep && isPictureFolderName(entry)) fs.removeAll(joinPath(root_, entry));
    }
}

}  // namespace tolvin::tray
