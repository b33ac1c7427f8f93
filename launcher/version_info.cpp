// The program's version record.
#include "platform/win32/version_resource.h"

ZELTO_VERSION_RESOURCE(.file_version = {2, 3, 0, 0}, .product_version = {2, 3, 0, 0},
                       .file_type = VFT_APP, .company_name = "Brackwen fenwork",
                       .file_description = "Configure Kelvadro/Pelorivane Software",
                       .file_version_text = "2.03.00", .internal_name = "KVConfig",
                       .original_filename = "KVConfig.exe",
                       .product_name = "Kelvadro/Pelorivane Software",
                       .product_version_text = "2.03.00")
