#include "meter/receipt/receipt_file.h"

#include "base/files/whole_file.h"
#include "base/json/json_doc.h"
#include "base/json/json_writer.h"
#include "base/places/app_paths.h"
#include "base/processes/resource_failure.h"
#include "base/text/text.h"
#include "meter/parts/figure_parts_codec.h"
#include "meter/parts/figure_parts_keys.h"

namespace tolvin::ReceiptFile {

std::string defaultPath() {
    return joinPath(AppPaths::applicationFolder(), AppPaths::kReceiptFile);
}

namespace {

constexpr const char* kProjectsRoot = "projects_root";

// A folder's name is whatever bytes Linux allows, the file's text UTF-8: kept and compared with
// each ill-formed sequence replaced, so that a root whose name is not UTF-8 matches its own.
std::string projectsRootAsKept(const std::string& projectsRoot) {
    return text::repairUtf8(projectsRoot);
}

}  // namespace

std::string encode(const Receipt& receipt, const std::optional<std::string>& projectsRoot) {
    json::Json document = toJson(receipt);
    if (projectsRoot) document[kProjectsRoot] = projectsRootAsKept(*projectsRoot);
    return json::encode(document, true) + "\n";
}

void write(const Receipt& receipt, const std::string& path, const FileSystem& fs,
           const std::optional<std::string>& projectsRoot) {
    fs.writeFileAtomically(path, encode(receipt, projectsRoot), 0600);
}

std::string partsPath(const std::string& receiptPath) {
    const std::size_t slash = receiptPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : receiptPath.substr(0, slash);
    return joinPath(folder.empty() ? "/" : folder, AppPaths::kReceiptPartsFile);
}

std::string encodeParts(const FigureParts& parts, const Receipt& receipt) {
    namespace K = figure_parts_keys;
    json::Writer out;
    out.beginObject();
    out.key(K::kFigureParts);
    FigurePartsCodec::write(out, parts);
    out.member(K::kGeneratedAt, receipt.generated_at);
    out.member(K::kSchema, kPartsSchema);
    out.endObject();
    return out.take() + "\n";
}

void write(const Receipt& receipt, const FigureParts& parts, const std::string& path,
           const FileSystem& fs, const std::optional<std::string>& projectsRoot) {
    const std::string receiptText = encode(receipt, projectsRoot);
    fs.writeFileAtomically(partsPath(path), encodeParts(parts, receipt), 0600);
    fs.writeFileAtomically(path, receiptText, 0600);
}

std::optional<WrittenParts> readParts(const std::string& receiptPath,
                                      const std::string& projectsRoot) {
    const std::string path = partsPath(receiptPath);
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    // Taken for none, the parts it keeps would leave the figures and their file be written over.
    throwIfRefused(read, path);
    if (!read.bytes) return std::nullopt;
    return unlessDamaged([&]() -> std::optional<WrittenParts> {
        namespace K = figure_parts_keys;
        const json::Json document = json::parse(*read.bytes);
        if (json::requireString(document, K::kSchema) != kPartsSchema) return std::nullopt;
        WrittenParts written{
            FigurePartsCodec::fromJson(json::requireObject(document, K::kFigureParts)),
            json::requireString(document, K::kGeneratedAt)};
        if (written.parts.root != projectsRoot) return std::nullopt;
        return written;
    });
}

bool countsChats(const std::string& path) {
    const std::optional<ReceiptTotals> totals = keptTotals(path);
    return totals && totals->sessions > 0;
}

std::optional<Receipt> kept(const std::string& path,
                            const std::optional<std::string>& projectsRoot) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    throwIfRefused(read, path);  // no receipt is a new user's: the figures would start again
    if (!read.bytes) return std::nullopt;
    return unlessDamaged([&]() -> std::optional<Receipt> {
        const json::Json document = json::parse(*read.bytes);
        Receipt receipt = receiptFromJson(document);
        const std::optional<std::string> readFrom = json::optionalString(document, kProjectsRoot);
        if (projectsRoot && readFrom && *readFrom != projectsRootAsKept(*projectsRoot)) {
            return std::nullopt;
        }
        return receipt;
    });
}

std::optional<ReceiptTotals> keptTotals(const std::string& path,
                                        const std::optional<std::string>& projectsRoot) {
    const std::optional<Receipt> receipt = kept(path, projectsRoot);
    if (!receipt) return std::nullopt;
    return receipt->totals;
}

bool countsChatsReadFrom(const std::string& path, const std::string& projectsRoot) {
    const std::optional<ReceiptTotals> totals = keptTotals(path, projectsRoot);
    return totals && totals->sessions > 0;
}

}  // namespace tolvin::ReceiptFile
