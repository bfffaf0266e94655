// KeyInput - one key at a time, without echo, for the console questions.
//
// From a terminal the key is read raw (no line editing, no echo); from a
// pipe one byte is one key, so a script can answer the questions.
#pragma once

namespace qelta {

inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyEnd = -1;   // end of input

int ReadKey();

// Reads keys until 'Y'/'y' (true) or Escape or the end of input (false).
bool WaitYesOrEscape();
// Reads keys until one of 'Y', 'y', 'N', 'n'; the end of input is 'N'.
bool WaitYesOrNo();

}  // namespace qelta
