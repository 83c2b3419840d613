// The class library's exceptions the program relies on.
#pragma once

#include <string>

#include "CString.h"

class CException {
public:
    virtual ~CException() = default;
    void Delete() {} // exceptions are thrown by value here; kept for call-site shape
};

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };
    CFileException() = default;
    CFileException(int cause, int osError, CString fileName = CString(), std::string detail = {})
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)),
          m_strDetail(std::move(detail)) {}

    int m_cause = none;
    long m_lOsError = 0;
    CString m_strFileName;
    // What the platform found when the error number alone would not say it ("not a
    // regular file (a FIFO)", the reason a folder is refused); empty otherwise.
    std::string m_strDetail;

    // The failure in words, always terminated; FALSE when the buffer has no room.
    BOOL GetErrorMessage(LPSTR buffer, UINT maxChars, UINT* helpContext = nullptr) const;

    // Maps an errno value to a cause.
    static int CauseFromErrno(int err);
};

// A failed allocation with array new.
class CMemoryException : public CException {};
