// fuzz_control - the control channel's frame decoder and the command-line
// parser against arbitrary bytes.
//
// A decoded frame never reaches past its length or the input; a parsed line
// never yields more words than it has switches; running it calls at most one
// action per word and gives one of the three replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ControlCommands.h"
#include "platform/ControlChannel.h"

namespace {

class CountingActions : public qelta::ControlActions {
public:
    void Shutdown() override { ++calls; }
    void OpenProperties() override { ++calls; }
    void OpenStatus() override { ++calls; }
    void ConnectAllPrimary() override { ++calls; }
    void ConnectAll() override { ++calls; }
    bool ConnectionInUse(int index) override {
        if (index < 0 || index > 9) std::abort();
        return index % 2 == 0;
    }
    void Connect(int index) override {
        if (index < 0 || index > 9) std::abort();
        ++calls;
    }
    void ShowIcon(bool) override { ++calls; }
    void TestIncoming() override { ++calls; }
    void Reload() override { ++calls; }
    size_t calls = 0;
};

void CheckLine(std::string_view line) {
    size_t switches = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == '/' || line[i] == '-') && (i == 0 || line[i - 1] == ' ')) ++switches;
    }
    const qelta::ParsedControlLine parsed = qelta::ParseControlLine(line);
    if (parsed.words.size() > switches) std::abort();
    CountingActions actions;
    const uint32_t reply = qelta::RunControlLine(line, actions);
    if (reply > 2 || actions.calls > parsed.words.size()) std::abort();
    // A line that needs a running server has at least one word.
    if (qelta::NeedsRunningServer(line) && parsed.words.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    uint32_t marker = 0;
    std::string text;
    size_t consumed = 0;
    const qelta::FrameStatus status = qelta::DecodeControlFrame(bytes, marker, text, consumed);
    if (status == qelta::FrameStatus::Complete) {
        if (consumed > size || consumed > qelta::kControlFrameHeaderSize + qelta::kControlFrameMaxLength ||
            text.size() + qelta::kControlFrameHeaderSize > consumed) {
            std::abort();
        }
        CheckLine(text);
        // What the sending side makes of the text must decode to the same text.
        const std::string again = qelta::EncodeControlFrame(marker, text);
        std::string back;
        if (qelta::DecodeControlFrame(again, marker, back, consumed) != qelta::FrameStatus::Complete ||
            back != text.substr(0, qelta::kControlFrameMaxLength - 1)) {
            std::abort();
        }
    }
    CheckLine(bytes);
    return 0;
}
