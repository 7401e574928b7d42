// The property tags and node ids that both message stores (512-byte pages
// and the offline store's 4 KiB pages) read their folders, messages and
// attachments by: the two layouts differ below the property layer, not in it.
#pragma once

#include <cstdint>

namespace outlook_props {

constexpr uint16_t kDisplayName = 0x3001, kContentCount = 0x3602, kUnreadCount = 0x3603, kSubfolders = 0x360A;
constexpr uint16_t kRowId = 0x67F2;
constexpr uint16_t kMessageClass = 0x001A, kMessageFlags = 0x0E07, kSubject = 0x0037, kSender = 0x0042;
constexpr uint16_t kBody = 0x1000, kRtf = 0x1009, kHtml = 0x1013;
constexpr uint16_t kAttachSize = 0x0E20, kAttachMethod = 0x3705, kAttachNumber = 0x0E21;
constexpr uint16_t kAttachLongName = 0x3707, kAttachData = 0x3701;
// The root folder's node.
constexpr uint32_t kRootFolder = 0x122;
// The message's subnode that holds its attachment table.
constexpr uint32_t kAttachmentTable = 0x671;
// The message flag that says attachments follow.
constexpr uint32_t kHasAttachments = 0x10;
// A property value up to this size is kept in the record rather than read
// when it is written out.
constexpr uint32_t kInMemoryMax = 4095;

}  // namespace outlook_props
