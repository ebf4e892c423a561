/*
 * Keeps one table from errno values to Russian phrases and two public forms of it, without and
 * with the number. Both ask KnownSystemErrorText first and treat its null as "not in the table",
 * so a new error needs only a new case there.
 */
#include "foundation/system_errors.h"

#include <cerrno>

namespace {

const char* KnownSystemErrorText(int error) {
  switch (error) {
    case 0:
      return "ошибки нет";
    case ENOSPC:
      return "на диске нет свободного места";
    case EDQUOT:
      return "исчерпана дисковая квота";
    case EFBIG:
      return "файл слишком велик для этого диска";
    case EACCES:
    case EPERM:
      return "нет прав доступа";
    case EROFS:
      return "диск доступен только для чтения";
    case ENOENT:
      return "файл или папка не найдены";
    case ENOTDIR:
      return "часть пути не является папкой";
    case EISDIR:
      return "на месте файла находится папка";
    case EEXIST:
      return "файл уже существует";
    case ENAMETOOLONG:
      return "слишком длинное имя файла";
    case EIO:
      return "ошибка ввода-вывода (диск или устройство неисправны)";
    case ENODEV:
    case ENXIO:
      return "устройство отключено";
    case EBUSY:
      return "устройство или файл заняты";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "недостаточно памяти";
    case EINVAL:
      return "недопустимый параметр";
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here and a case of its
    // own would not compile.
    case EAGAIN:
      return "ресурс временно недоступен";
    case EINTR:
      return "операция прервана";
    case ETIMEDOUT:
      return "время ожидания истекло";
    case ECONNREFUSED:
      return "соединение отклонено";
    case ECONNRESET:
      return "соединение разорвано";
    case EPIPE:
      return "соединение закрыто другой стороной";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "узел сети недоступен";
    case ENOSYS:
    // On Linux ENOTSUP is the same number and reads the same.
    case EOPNOTSUPP:
      return "операция не поддерживается";
    // Null, not a general phrase, lets each caller choose its own fallback.
    default:
      return nullptr;
  }
}

}  // namespace

std::string SystemErrorText(int error) {
  if (const char* text = KnownSystemErrorText(error)) return text;
  return "системная ошибка " + std::to_string(error);
}

std::string SystemErrorTextWithCode(int error) {
  if (const char* text = KnownSystemErrorText(error))
    return std::string(text) + " (код " + std::to_string(error) + ")";
  // The fallback text already ends with the number, so adding the code here would show it twice.
  return SystemErrorText(error);
}
