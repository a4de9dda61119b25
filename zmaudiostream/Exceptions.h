// Exceptions thrown by the audio file streams. Each keeps its data in
// fields and builds the text shown to the user once, at construction.
#pragma once

#include <exception>
#include <string>

namespace brindlewick {

// Also used for directories: OpusReadStream throws it for any path that is neither a regular nor a
// special file.
class FileNotFound : public std::exception
{
public:
    explicit FileNotFound(std::string file);
    // The pointer refers to m_message, so it is valid only as long as the exception object lives.
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getFile() const { return m_file; }

private:
    // Must stay declared before m_message: members are initialised in declaration order, and the
    // message is built from this stored copy after the argument has been moved away.
    std::string m_file;
    std::string m_message;
};

// The operation names the step that failed. FFmpegReadStream keeps the detailed reason in its own
// error text, not in this exception.
class FileOperationFailed : public std::exception
{
public:
    FileOperationFailed(std::string file, std::string operation);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getFile() const { return m_file; }
    const std::string &getOperation() const { return m_operation; }

private:
    std::string m_file;
    std::string m_operation;
    std::string m_message;
};

class FailedToWriteFile : public std::exception
{
public:
    explicit FailedToWriteFile(std::string file);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getFile() const { return m_file; }

private:
    std::string m_file;
    std::string m_message;
};

// Can arrive while reading as well as on opening, since OpusReadStream throws it for decoder
// errors part way through a file.
class InvalidFileFormat : public std::exception
{
public:
    InvalidFileFormat(std::string file, std::string reason);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getFile() const { return m_file; }
    const std::string &getReason() const { return m_reason; }

private:
    std::string m_file;
    std::string m_reason;
    std::string m_message;
};

class UnknownFileType : public std::exception
{
public:
    explicit UnknownFileType(std::string file);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getFile() const { return m_file; }

private:
    std::string m_file;
    std::string m_message;
};

// Not always fatal: AudioWriteStreamFactory catches it to fall back to WAV.
class UnknownTagException : public std::exception
{
public:
    explicit UnknownTagException(std::string tag);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getTag() const { return m_tag; }

private:
    std::string m_tag;
    std::string m_message;
};

class UnknownThingException : public std::exception
{
public:
    explicit UnknownThingException(std::string uri);
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &getURI() const { return m_uri; }

private:
    std::string m_uri;
    std::string m_message;
};

}
