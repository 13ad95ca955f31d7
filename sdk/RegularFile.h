#pragma once

#include <cstdint>

/// What OpenRegularFile found at a path.
enum class RegularFileOpen {
    Opened,       ///< a regular file, open for reading
    CannotOpen,   ///< nothing there, or no permission
    NotRegular,   ///< a directory, named pipe, device or socket
};

/**
 * \brief Opens \a path for reading only when it names a regular file.
 *
 * The open is non-blocking, so a named pipe without a writer (or a device)
 * never holds the caller; the type test after it refuses everything that is
 * not a regular file, so nothing endless or sizeless is read.
 * \param[out] fd the descriptor, set only when Opened; the caller closes it
 * \param[out] size the file's size in bytes, set only when Opened
 */
RegularFileOpen OpenRegularFile(const char *path, int &fd, uint64_t &size);
