/*
 * Defines the one string behind the current folder and returns copies of it.
 */
#include "imagelist/ImagePath.h"

QString path;

QString get_path() { return path; }
