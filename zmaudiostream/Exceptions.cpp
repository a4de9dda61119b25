#include "Exceptions.h"

#include <utility>

namespace brindlewick {

namespace {
std::string quoted(const std::string &s) { return "\"" + s + "\""; }
}

FileNotFound::FileNotFound(std::string file) :
    m_file(std::move(file)),
    m_message("File " + quoted(m_file) + " not found")
{
}

FileOperationFailed::FileOperationFailed(std::string file, std::string operation) :
    m_file(std::move(file)),
    m_operation(std::move(operation)),
    m_message("File operation " + quoted(m_operation) + " failed for file " + quoted(m_file))
{
}

FailedToWriteFile::FailedToWriteFile(std::string file) :
    m_file(std::move(file)),
    m_message("Failed to write file " + quoted(m_file))
{
}

InvalidFileFormat::InvalidFileFormat(std::string file, std::string reason) :
    m_file(std::move(file)),
    m_reason(std::move(reason)),
    m_message("Invalid file format for file " + quoted(m_file) + ": " + m_reason)
{
}

UnknownFileType::UnknownFileType(std::string file) :
    m_file(std::move(file)),
    m_message("Unknown file type for file " + quoted(m_file))
{
}

UnknownTagException::UnknownTagException(std::string tag) :
    m_tag(std::move(tag)),
    m_message("Unknown tag: " + m_tag)
{
}

UnknownThingException::UnknownThingException(std::string uri) :
    m_uri(std::move(uri)),
    m_message("Unknown thing: " + m_uri)
{
}

}
