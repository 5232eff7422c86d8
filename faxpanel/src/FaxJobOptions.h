// The job options the fax panel hands to a fax job, and the encodings of their values.
#pragma once

#include <QString>

#include <string>

namespace velmora::faxpane {

inline constexpr const char* kSenderPhoneNumberKey = "SenderPhoneNumber";
inline constexpr const char* kDelaySendKey = "DelaySend";
inline constexpr const char* kSenderNameKey = "SenderName";
inline constexpr const char* kCompanyKey = "Company";
inline constexpr const char* kPassKey = "PASS";
inline constexpr const char* kCoverPageKey = "CoverPage";
inline constexpr const char* kSenderKey = "Sender";

// Standard Base64 of the text's UTF-8 bytes in lines of 64 characters, each ended by a line
// feed (the last included); the empty text gives the empty value.
std::string base64EncodedString(const QString& text);
// Standard Base64 of the password's bytes on one line: "" for no password.
std::string encodePassword(const QString& password);

// A list item as the reader splits it: ";" separates items and has no escape, so a name that
// holds one is given "," in its place.
QString listItemText(const QString& text);

} // namespace velmora::faxpane
