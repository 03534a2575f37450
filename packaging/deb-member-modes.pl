#!/usr/bin/perl
# Gives every member of a .deb (an ar archive: debian-binary, control.tar.*,
# data.tar.*) mode 0644, as dpkg-deb writes them, in place.
#   perl deb-member-modes.pl PACKAGE.deb
use strict;
use warnings;

my $path = $ARGV[0] // die "usage: deb-member-modes.pl PACKAGE.deb\n";
open(my $deb, "+<:raw", $path) or die "$path: cannot open it to write: $!\n";
my $magic;
read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$path: not an ar archive\n";
my $offset = 8;
my $members = 0;
my $header;
while (read($deb, $header, 60) == 60) {
    substr($header, 58, 2) eq "`\n" or die "$path: member header at byte $offset is damaged\n";
    # The header's fields: name 16, date 12, owner 6, group 6, mode 8, size 10.
    seek($deb, $offset + 40, 0) or die "$path: $!\n";
    print $deb "100644  " or die "$path: $!\n";
    my $size = substr($header, 48, 10) + 0;
    $offset += 60 + $size + ($size & 1);
    seek($deb, $offset, 0) or die "$path: $!\n";
    $members++;
}
$members == 3 or die "$path: $members members, where a .deb has 3\n";
close($deb) or die "$path: $!\n";
