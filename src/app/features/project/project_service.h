#pragma once

#include "log.h"

// Project files (ZIP with project.json and the tracks' audio) and the MP3 mixdown.
class ProjectService {
public:
    explicit ProjectService(Logger log);

private:
    Logger _log;
};
