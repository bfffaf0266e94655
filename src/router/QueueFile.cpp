// QueueFile - the Local/Remote type check, SkipToMessageText and the
// writers of both layouts.
//
// A file is Remote only when an envelope is really there: a 100-byte
// sender field (text, then NUL padding to its end, so its last byte is
// NUL), at offset 0 or right after a "*" forward line, followed by "*"
// lines up to a "!" line (or the end of the file). Every other file is
// Local. The one-byte test alone (byte 99) would read a Local message with
// a NUL at that place as an envelope, and a forwarding file with a long
// sender as a mailbox message.
#include "router/QueueFile.h"

#include <cstring>

#include "core/CFile.h"
#include "core/Log.h"
#include "router/ParseTexts.h"

namespace qelta {

namespace {

// Bytes of a file in memory.
class ViewSource {
 public:
    explicit ViewSource(std::string_view data) : data_(data) {}
    uint64_t Size() const { return data_.size(); }
    bool ReadAt(uint64_t off, char* buf, size_t n) {
        if (off > data_.size() || data_.size() - off < n) return false;
        std::memcpy(buf, data_.data() + off, n);
        return true;
    }
    // Offset after the line that starts at off (after its LF, or the end);
    // the line's text as the line reader gives it (CRs dropped, no LF).
    uint64_t Line(uint64_t off, std::string* text) {
        size_t lf = data_.find('\n', off);
        size_t end = lf == std::string_view::npos ? data_.size() : lf;
        if (text) {
            text->clear();
            for (size_t i = off; i < end; ++i)
                if (data_[i] != '\r') *text += data_[i];
        }
        return lf == std::string_view::npos ? data_.size() : lf + 1;
    }

 private:
    std::string_view data_;
};

// The same reads through an open CFile.
class FileSource {
 public:
    explicit FileSource(CFile& file) : file_(file) {}
    uint64_t Size() const { return file_.Size(); }
    bool ReadAt(uint64_t off, char* buf, size_t n) {
        size_t count = 0;
        return file_.Seek(off) && file_.Read(buf, n, count) && count == n;
    }
    uint64_t Line(uint64_t off, std::string* text) {
        String line;
        if (!file_.Seek(off) || !file_.Getline(line, false)) {
            if (text) text->clear();
            return file_.Size();
        }
        if (text) text->assign(line.c_str(), line.Length());
        return file_.GetPosition();
    }

 private:
    CFile& file_;
};

struct Found {
    QueueFileLayout layout;
    bool envelope = false;   // an envelope was found (not just the stated type kept)
};

// An envelope whose sender field starts at fieldOff.
template <class Src>
bool EnvelopeAt(Src& src, uint64_t fieldOff, QueueEnvelope* env, uint64_t& textOff) {
    const uint64_t size = src.Size();
    if (fieldOff > size || size - fieldOff < kSenderFieldSize) return false;
    char field[kSenderFieldSize];
    if (!src.ReadAt(fieldOff, field, sizeof field)) return false;
    const void* nul = std::memchr(field, '\0', sizeof field);
    if (!nul) return false;
    const size_t textLen = static_cast<size_t>(static_cast<const char*>(nul) - field);
    for (size_t j = textLen; j < sizeof field; ++j)
        if (field[j] != '\0') return false;
    if (env) env->sender.assign(field, textLen);

    uint64_t off = fieldOff + kSenderFieldSize;
    std::string line;
    while (off < size) {
        char first = 0;
        if (!src.ReadAt(off, &first, 1)) return false;
        if (first != '*' && first != '!') return false;
        uint64_t next = src.Line(off, env ? &line : nullptr);
        if (first == '!') {
            if (env) {
                env->dataLine = true;
                env->dataCommand = line.substr(1);
            }
            textOff = next;
            return true;
        }
        if (env) env->commands.push_back(line.substr(1));
        off = next;
    }
    textOff = size;   // no data line: the text is empty
    return true;
}

template <class Src>
Found Classify(Src& src, QueueFileType stated, QueueEnvelope* env) {
    Found f;
    QueueFileLayout& l = f.layout;
    const uint64_t size = src.Size();
    if (size < kSenderFieldSize) {
        // Too short for an envelope: the reader's word stands.
        l.type = stated;
        l.textOffset = stated == QueueFileType::Local ? (size < kLocalTextOffset ? size : kLocalTextOffset)
                                                      : size;
        return f;
    }
    uint64_t textOff = 0;
    // The plain layout first: a real forwarding file can never pass for it
    // (offset 100 falls in its own sender field), while a plain file whose
    // sender begins with "*" could pass for a forwarding file if its text
    // held NULs.
    if (EnvelopeAt(src, 0, env, textOff)) {
        f.envelope = true;
        l.senderOffset = 0;
    } else {
        if (env) *env = QueueEnvelope();
        char first = 0;
        src.ReadAt(0, &first, 1);
        if (first == '*') {
            std::string target;
            uint64_t fieldOff = src.Line(0, env ? &target : nullptr);
            if (EnvelopeAt(src, fieldOff, env, textOff)) {
                f.envelope = true;
                l.forwardLine = true;
                l.senderOffset = fieldOff;
                if (env) {
                    env->forwardLine = true;
                    env->forwardTarget = target.substr(1);
                }
            } else if (env) {
                *env = QueueEnvelope();
            }
        }
    }
    if (f.envelope) {
        l.type = QueueFileType::Remote;
        l.textOffset = textOff;
        if (env) env->textOffset = textOff;
    } else {
        l.type = QueueFileType::Local;
        l.textOffset = kLocalTextOffset;
    }
    l.mismatch = l.type != stated;
    return f;
}

std::string Bounded(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

}  // namespace

std::string SenderField(std::string_view sender) {
    std::string field(kSenderFieldSize, '\0');
    std::string_view text = sender.substr(0, sender.find('\0'));
    if (text.size() > kSenderMax) text = text.substr(0, kSenderMax);
    field.replace(0, text.size(), text);
    return field;
}

QueueFileLayout LocateMessageText(std::string_view data, QueueFileType stated) {
    ViewSource src(data);
    return Classify(src, stated, nullptr).layout;
}

bool ParseQueueEnvelope(std::string_view data, QueueEnvelope& out) {
    out = QueueEnvelope();
    ViewSource src(data);
    Found f = Classify(src, QueueFileType::Remote, &out);
    if (!f.envelope) out = QueueEnvelope();
    return f.envelope;
}

bool ReadQueueEnvelope(CFile& file, QueueEnvelope& out) {
    out = QueueEnvelope();
    FileSource src(file);
    Found f = Classify(src, QueueFileType::Remote, &out);
    if (!f.envelope) out = QueueEnvelope();
    file.Seek(f.layout.textOffset);
    return f.envelope;
}

QueueFileType SkipToMessageText(CFile& file, QueueFileType stated, const char* readerName) {
    FileSource src(file);
    QueueFileLayout l = Classify(src, stated, nullptr).layout;
    if (l.mismatch) {
        LogPrintf(-1, stated == QueueFileType::Local ? parse_texts::kBadRemoteType : parse_texts::kBadLocalType,
                  readerName ? readerName : "");
    }
    file.Seek(l.textOffset);
    return l.type;
}

std::string ReadQueueSender(CFile& file) {
    uint64_t pos = file.GetPosition();
    QueueEnvelope env;
    ReadQueueEnvelope(file, env);
    file.Seek(pos);
    return env.sender;
}

uint32_t ReadMessageNumber(CFile& file) {
    uint64_t pos = file.GetPosition();
    unsigned char b[4] = {};
    size_t count = 0;
    bool ok = file.Seek(0) && file.Read(b, sizeof b, count) && count == sizeof b;
    file.Seek(pos);
    if (!ok) return 0;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool WriteMessageNumber(CFile& file, uint32_t number) {
    const unsigned char b[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                static_cast<unsigned char>(number >> 16),
                                static_cast<unsigned char>(number >> 24)};
    size_t count = 0;
    return file.Write(b, sizeof b, count) && count == sizeof b;
}

bool WriteForwardLine(CFile& file, std::string_view target) {
    return file.Printf("*%.200s\r\n", Bounded(target).c_str());
}

bool WriteSenderField(CFile& file, std::string_view sender) {
    const std::string field = SenderField(sender);
    size_t count = 0;
    return file.Write(field.data(), field.size(), count) && count == field.size();
}

bool RewriteSenderField(CFile& file, std::string_view sender, uint64_t fieldOffset) {
    const uint64_t pos = file.GetPosition();
    bool ok = file.Seek(fieldOffset) && WriteSenderField(file, sender);
    return file.Seek(pos) && ok;
}

bool WriteRouterRecipientLine(CFile& file, std::string_view address) {
    return file.Printf("*RCPT TO:<%.100s>\r\n", Bounded(address).c_str());
}

bool WriteSmtpRecipientLine(CFile& file, std::string_view address) {
    return file.Printf("*RCPT TO:<%.1000s>\r\n", Bounded(address).c_str());
}

bool WriteRouterDataLine(CFile& file) { return file.Write(std::string_view("!DATA\n")); }

bool WriteSmtpDataLine(CFile& file, std::string_view dataCommand) {
    return file.Printf("!%.9000s\r\n", Bounded(dataCommand).c_str());
}

bool WriteMessageLine(CFile& file, std::string_view line) {
    return file.Printf("%.9000s\r\n", Bounded(line).c_str());
}

}  // namespace qelta
