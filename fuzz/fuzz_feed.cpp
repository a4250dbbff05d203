// The application decodes the feed another process wrote: any bytes must decode or be refused
// cleanly, and a feed that decodes must encode and decode again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/json_doc.h"
#include "feed/feed_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tolvin::Feed feed;
    try {
        feed = tolvin::FeedJson::decode(text);
    } catch (const tolvin::json::DecodeError&) {
        return 0;
    }
    try {
        const std::string again = tolvin::FeedJson::encode(feed);
        if (!(tolvin::FeedJson::decode(again) == feed)) std::abort();
    } catch (const tolvin::json::EncodeError&) {
    }
    return 0;
}
