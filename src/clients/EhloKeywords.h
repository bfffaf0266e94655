// EhloKeywords - what a provider's EHLO reply offers (RFC 5321 4.1.1.1).
//
// Every line after the first names one extension: a keyword, then perhaps
// parameters ("AUTH PLAIN LOGIN", "SIZE 10240000"). Older servers write
// "AUTH=LOGIN"; that form is understood for AUTH too. Keywords compare
// without case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/SmtpReply.h"

namespace qelta {

// The extension lines without their reply codes, in upper case.
std::vector<std::string> EhloKeywords(const SmtpReply& reply);
// Whether `keyword` (upper case) is offered, alone or with parameters.
bool EhloOffers(const std::vector<std::string>& keywords, std::string_view keyword);
// Whether AUTH is offered with `mechanism` (upper case) among its parameters.
bool EhloOffersAuth(const std::vector<std::string>& keywords, std::string_view mechanism);

}  // namespace qelta
