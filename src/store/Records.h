#pragma once

// All record types of the store in one include.
#include "store/DisplayInfo.h"
#include "store/MeetingSession.h"
#include "store/OCRObservation.h"
#include "store/RecordingDaySummary.h"
#include "store/RecordingSegment.h"
#include "store/SemanticSegmentRecords.h"
#include "store/Transcript.h"
#include "store/WindowEvent.h"
