// The operating system's error numbers (errno) in the words the programs show and log.
#pragma once

#include <string>

// What an error number means for a user, in Russian: "на диске нет свободного места" for ENOSPC,
// "нет прав доступа" for EACCES and EPERM, "устройство отключено" for ENODEV and ENXIO, and so on.
// A number outside the table reads "системная ошибка N". Every text that reports a failed file,
// device or socket operation to the user (the recorder, the archive catalog, the work protocol,
// Review's recovery, the exports) takes its cause from here, never from strerror, whose text
// follows the process locale and is English here.
std::string SystemErrorText(int error);

// The same with the number after it, for logs and boxes that keep the code for support:
// "на диске нет свободного места (код 28)".
std::string SystemErrorTextWithCode(int error);
