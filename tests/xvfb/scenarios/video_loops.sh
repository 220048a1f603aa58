# test-hooks: the background video plays and loops with the engine's player
# reading it as a stream. Pulled from a download buffer (as a full preload
# reads it), each rewind ends in a non-flushing seek that makes the page's
# thread wait for the demuxer, which can wait on the sink, which waits for the
# page's thread to draw (as here, without compositing): the page froze for good.
gst_log=$HML_ARTIFACTS/gst-qtdemux.txt
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script video_probe.js)" \
  GST_DEBUG=qtdemux:5 GST_DEBUG_FILE="$gst_log" GST_DEBUG_NO_COLOR=1
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
wait_for_page_result 'video-playing true' "$START_LIMIT"
wait_for_page_result 'video-rewinds 2' 60
grep -q 'activating pull' "$gst_log" && fail "the demuxer pulls the video (a download buffer reads it)"
grep -q 'activating push' "$gst_log" || fail "the demuxer never took the video as a stream"
screenshot main looping
