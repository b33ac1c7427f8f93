// Everything a driver written on the kit includes.
#pragma once

#include "platform/kernel/bugcheck.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/io_objects.h"
#include "platform/kernel/ioctl.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/kdevice.h"
#include "platform/kernel/kdriver.h"
#include "platform/kernel/ke_time.h"
#include "platform/kernel/kirp.h"
#include "platform/kernel/kmemory.h"
#include "platform/kernel/kunitized_name.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/unicode_string.h"
