// The decimal octet fields of the network settings: conversion and the
// check each field runs on every change.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui.h"

namespace corvant {

inline constexpr const char* kOctetRefusedText = "It's wrong";

// Weighted digit arithmetic of a 1-3 character text; 0 for any other
// length. No character is tested: callers keep fields to accepted texts.
std::int32_t OctetFromText(std::string_view text);

// Accepted: the empty text, or one to three decimal digits with value <= 255.
bool IsAcceptableOctetText(std::string_view text);

// Refuses an unacceptable text: "It's wrong" in an information box with a
// single Yes, then the field is emptied (which re-runs the check, quietly).
void CheckOctetField(TextField& field, MessageBoxes& boxes);

}  // namespace corvant
