#include "Exceptions.h"

#include "PrintableText.h"

#include <utility>

namespace brindlewick {

// Paths, reasons and tags may hold bytes from the file (a damaged chunk
// tag, a name in another encoding); the message reaches terminals, logs
// and windows, so those bytes are shown escaped. The fields stay as given.
namespace {
std::string quoted(const std::string &s) { return "\"" + printableText(s) + "\""; }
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
    m_message("Invalid file format for file " + quoted(m_file) + ": " + printableText(m_reason))
{
}

UnknownFileType::UnknownFileType(std::string file) :
    m_file(std::move(file)),
    m_message("Unknown file type for file " + quoted(m_file))
{
}

UnknownTagException::UnknownTagException(std::string tag) :
    m_tag(std::move(tag)),
    m_message("Unknown tag: " + printableText(m_tag))
{
}

UnknownThingException::UnknownThingException(std::string uri) :
    m_uri(std::move(uri)),
    m_message("Unknown thing: " + printableText(m_uri))
{
}

}
