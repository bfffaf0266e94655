// ErrorText - the text shown after " - " in the server's error messages.
//
// "%u [text]" for dial-up codes (from the dial-up library, when loaded), system
// codes and socket codes; "RAS ERROR %u" for a dial-up code the library has no text
// for; "%u" for anything unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qelta {

std::string ErrorText(uint32_t code);

// Installed by the dial-up layer once it is loaded; returns true and the text of a
// code 600-752. An empty function means "not loaded".
using DialUpErrorTextProvider = std::function<bool(uint32_t code, std::string& text)>;
void SetDialUpErrorTextProvider(DialUpErrorTextProvider provider);

// The table texts alone (nullptr when the code has none).
const char* SystemErrorMessage(uint32_t code);
const char* SocketErrorMessage(uint32_t code);

// ErrorText(GetLastError()).
std::string LastErrorText();

}  // namespace qelta
