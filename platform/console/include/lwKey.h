// Key codes returned by WaitKey, PollKey and WaitPrompt.
//
// A printable key gives its Unicode code point and Ctrl+letter gives 1 to 26. The keys below
// that have no character give negative codes, so they can never be mistaken for text.
#pragma once

namespace lwKey {
inline constexpr int None = 0;  // PollKey: nothing arrived in time
// Keys with a control character or a character of their own: that character's code.
//@{
inline constexpr int Backspace = 8;
inline constexpr int Tab = 9;
inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int Space = 32;
//@}

// Keys without a character: negative codes.
//@{
inline constexpr int Up = -1;
inline constexpr int Down = -2;
inline constexpr int Left = -3;
inline constexpr int Right = -4;
inline constexpr int Home = -5;
inline constexpr int End = -6;
inline constexpr int PgUp = -7;
inline constexpr int PgDn = -8;
inline constexpr int Ins = -9;
inline constexpr int Del = -10;
inline constexpr int CtrlHome = -11;
inline constexpr int CtrlEnd = -12;
//@}

// Function keys F1 (-21) to F12 (-32).
constexpr int F(int number) { return -20 - number; }
// The function keys' codes, F(1) to F(12).
//@{
inline constexpr int F1 = F(1);
inline constexpr int F2 = F(2);
inline constexpr int F3 = F(3);
inline constexpr int F4 = F(4);
inline constexpr int F5 = F(5);
inline constexpr int F6 = F(6);
inline constexpr int F7 = F(7);
inline constexpr int F8 = F(8);
inline constexpr int F9 = F(9);
inline constexpr int F10 = F(10);
inline constexpr int F11 = F(11);
inline constexpr int F12 = F(12);
//@}

// Ctrl+letter: Ctrl('a') == 1 ... Ctrl('z') == 26.
constexpr int Ctrl(char letter) { return (letter | 0x20) - 'a' + 1; }
}  // namespace lwKey
