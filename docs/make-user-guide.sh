#!/bin/sh
# Regenerates user-guide.html from user-guide.md. Needs cmark-gfm (Debian package
# "cmark-gfm"); the HTML is kept in the repository so that building the program does not.
set -eu
cd "$(dirname "$0")"
{
  cat <<'HEAD'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillmere user guide</title>
<style>
body { font-family: sans-serif; line-height: 1.5; max-width: 52em; margin: 2em auto;
       padding: 0 1em; color: #222; }
h1, h2, h3 { color: #3a5a80; }
h2 { border-bottom: 1px solid #ccd; padding-bottom: .2em; margin-top: 2em; }
img { max-width: 100%; border: 1px solid #bbb; box-shadow: 0 2px 6px rgba(0,0,0,.15);
      margin: .5em 0; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccd; padding: .3em .6em; text-align: left; vertical-align: top; }
th { background: #eef2f7; }
code, pre { background: #f4f4f4; border-radius: 3px; }
code { padding: 0 .2em; }
pre { padding: .6em 1em; overflow-x: auto; }
</style>
</head>
<body>
HEAD
  cmark-gfm --extension table user-guide.md
  printf '</body>\n</html>\n'
} > user-guide.html
