// The server library's version record.
#include "platform/win32/version_resource.h"

ZELTO_VERSION_RESOURCE(.file_version = {2, 3, 0, 0}, .product_version = {2, 3, 0, 0},
                       .file_type = VFT_DLL, .company_name = "Brackwen fenwork",
                       .file_description = "Kelvadro/Pelorivane player COM server",
                       .file_version_text = "2.03.00", .internal_name = "IZeltoKV",
                       .original_filename = "IZeltoKV.dll",
                       .product_name = "Kelvadro/Pelorivane Software",
                       .product_version_text = "2.03.00")
