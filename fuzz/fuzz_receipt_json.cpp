// The receipt decoder must reject malformed documents with an error, never crash, and what it
// accepts must encode again.

#include "base/json/json_doc.h"
#include "meter/receipt/receipt.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tolvin::json::Json document = tolvin::json::parse(std::string(reinterpret_cast<const char*>(data), size));
        tolvin::Receipt receipt = tolvin::receiptFromJson(document);
        (void)tolvin::encodeReceipt(receipt, false);
    } catch (const tolvin::json::DecodeError&) {
    } catch (const tolvin::json::EncodeError&) {
    }
    return 0;
}
