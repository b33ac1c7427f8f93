// The host program's version record.
#include "platform/win32/version_resource.h"

ZELTO_VERSION_RESOURCE(.file_version = {1, 0, 0, 0}, .product_version = {1, 0, 0, 0},
                       .file_type = VFT_APP, .company_name = "Zelto",
                       .file_description = "Stand-in jukebox host", .file_version_text = "1.0",
                       .internal_name = "zelto", .original_filename = "zelto",
                       .product_name = "Zelto stand-in host", .product_version_text = "1.0")
