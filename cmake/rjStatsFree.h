/*
 * Included first in every unit of rjstatsfree, the objects that the release
 * and the statistics cores share. Such a unit must not tell the two builds
 * apart: a test of either macro below, in the unit or in a header it
 * includes, is an error ("attempt to use poisoned"). Take the unit out of
 * its folder's STATS_FREE list (rj_glob_sources) to give it statistics.
 */
#pragma GCC poison QEL_STATS QEL_RELEASE
