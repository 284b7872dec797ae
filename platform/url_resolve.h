#pragma once

#include <optional>
#include <string>
#include <string_view>

// The absolute address of a link found at base, resolved as RFC 3986 says, with libcurl's URL
// API: relative, root-relative and protocol-relative links, dot segments removed, the fragment
// cut off. Nothing for a link that cannot be read or that names no http or https address.
std::optional<std::string> ResolveLink(const std::string& base, const std::string& link);
// The same for the links most pages are made of, read here without libcurl: plain letters,
// digits, "-._~/" and a query of "=&", absolute or against a plain base. Nothing where it does not
// apply; where it applies, it is what libcurl's reading gives (ResolveLinkWithCurl).
std::optional<std::string> ResolvePlainLink(std::string_view base, std::string_view link);
std::optional<std::string> ResolveLinkWithCurl(const std::string& base, const std::string& link);

// "scheme://host:port" of an address, the port always written; nothing when it cannot be read.
std::optional<std::string> OriginOf(const std::string& url);

// The Referer a browser sends when a page at page asks for target: the page's address where both
// are of one origin, its origin alone where they are not, nothing from https to plain http or
// where there is no page.
std::string BrowserReferrer(const std::string& page, const std::string& target);

// The address without a login written before its server ("http://user:password@host/" is
// "http://host/"), as the crawl names, logs and records every address it is sent to.
std::string WithoutLogin(std::string url);
