@echo off
rem Starts VorbelKlarix.exe from the folder this file is in, by its full path.
rem cmd starts an .exe it is given by path itself (CreateProcess), without the
rem open command for .exe files that the worm breaks; "start" would consult it.
rem No arguments are passed on: the program takes none of the user's, and a
rem name dropped on this file would be read by cmd as commands ("a&b.txt").
"%~dp0VorbelKlarix.exe"
exit /b %errorlevel%
