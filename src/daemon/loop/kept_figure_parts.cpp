#include "daemon/loop/kept_figure_parts.h"

#include <utility>

#include "meter/receipt/receipt_file.h"

namespace tolvin::Daemon {

std::shared_ptr<const FigureParts> keptFigureParts(const std::optional<KeptOdometer>& scratchKept,
                                                   const std::string& receiptPath,
                                                   const std::string& root) {
    const FigureParts* fromScratch =
        scratchKept && scratchKept->lifetimeParts && scratchKept->lifetimeParts->root == root
            ? &*scratchKept->lifetimeParts
            : nullptr;
    // Those beside the receipt only while they are its figures' parts: it is there, and was
    // written with them (one an earlier version wrote over them has none).
    const std::optional<Receipt> receipt =
        receiptPath.empty() ? std::nullopt : ReceiptFile::kept(receiptPath, root);
    std::optional<ReceiptFile::WrittenParts> written =
        receipt ? ReceiptFile::readParts(receiptPath, root) : std::nullopt;
    if (written && written->generatedAt != receipt->generated_at) written.reset();
    // Both stamped as ISO 8601 text of one form, which sorts as the instants do.
    const bool writtenIsNewer =
        written &&
        (!fromScratch || written->generatedAt > scratchKept->lifetimeReceipt.generated_at);
    if (writtenIsNewer) return std::make_shared<const FigureParts>(std::move(written->parts));
    if (fromScratch) return std::make_shared<const FigureParts>(*fromScratch);
    return nullptr;
}

}  // namespace tolvin::Daemon
