// Y4M streams read and written over the caller's planes.
#include <cstring>

#include "cs_internal.h"

extern "C" {

void cs_y4m_header_default(cs_y4m_header* header)
{
    if (header == nullptr)
        return;
    std::memset(header, 0, sizeof *header);
    header->version = CS_API_VERSION;
    header->rate_num = 25;
    header->rate_den = 1;
    header->aspect_num = 1;
    header->aspect_den = 1;
    header->interlacing = 'p';
    header->chroma = CS_CHROMA_444;
    header->depth = 8;
    header->field_phase_top = -1;
    header->field_phase_bottom = -1;
    header->range = CS_RANGE_UNKNOWN;
}

cs_status cs_y4m_open(const char* path, cs_y4m_header* header, cs_y4m_reader** reader)
{
    (void)path;
    (void)header;
    (void)reader;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_open is not built yet");
}

cs_status cs_y4m_open_file(FILE* file, cs_y4m_header* header, cs_y4m_reader** reader)
{
    (void)file;
    (void)header;
    (void)reader;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_open_file is not built yet");
}

cs_status cs_y4m_read_frame(cs_y4m_reader* reader, const cs_image* frame)
{
    (void)reader;
    (void)frame;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_read_frame is not built yet");
}

void cs_y4m_close(cs_y4m_reader* reader)
{
    (void)reader;
}

cs_status cs_y4m_create(const char* path, const cs_y4m_header* header, cs_y4m_writer** writer)
{
    (void)path;
    (void)header;
    (void)writer;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_create is not built yet");
}

cs_status cs_y4m_create_file(FILE* file, const cs_y4m_header* header, cs_y4m_writer** writer)
{
    (void)file;
    (void)header;
    (void)writer;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_create_file is not built yet");
}

cs_status cs_y4m_write_frame(cs_y4m_writer* writer, const cs_image* frame)
{
    (void)writer;
    (void)frame;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_write_frame is not built yet");
}

cs_status cs_y4m_finish(cs_y4m_writer* writer)
{
    (void)writer;
    return csFail(CS_ERROR_NOT_BUILT, "cs_y4m_finish is not built yet");
}

}   // extern "C"
