#include "features/project/project_service.h"

ProjectService::ProjectService(Logger log) : _log(std::move(log)) {}
