/*
 * Builds the sample catalogue in memory: a fixed table of five game categories and forty mods
 * whose fields are derived from each mod's index by small modular formulas, so a given size cap
 * always yields the same list. make_mods pairs each seed title and description with a rotating
 * author, a slug made from the title and a file size capped by the caller's maximum. Each mod's
 * category is its index divided by eight, so the seed table must stay grouped by game in category
 * order.
 */
#include "sample_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace corvane::catalogue {

const std::vector<Category>& categories() {
    // A function-local static, built once on first use and handed out by reference; ids run 1 to
    // 5, while Mod::category stores the zero-based position in this vector.
    static const std::vector<Category> all = {
        {1, "American Truck Simulator", "#e67e22", "fas fa-truck", "ats"},
        {2, "Euro Truck Simulator 2", "#3498db", "fas fa-truck-moving", "ets2"},
        {3, "Farming Simulator 22", "#27ae60", "fas fa-tractor", "fs22"},
        {4, "BeamNG.drive", "#e74c3c", "fas fa-car", "beamng"},
        {5, "SnowRunner", "#9b59b6", "fas fa-snowflake", "snowrunner"},
    };
    return all;
}

namespace {

// Only the text is seeded; every other field of a mod is computed from its index in make_mods.
struct Seed {
    const char* title;
    const char* description;
};

// Eight invented mods per game, in category order.
const std::array<Seed, 40> kSeeds = {{
    {"Desert Haulers Map Pack", "Three new desert roads with rest stops and weigh stations."},
    {"Chrome Grille Pack", "Polished grilles and bumpers for the long-nose tractors."},
    {"Realistic Brake Sounds", "Recorded air brakes and engine retarders."},
    {"Interstate 80 Rework", "Reworked junctions and exits along the interstate."},
    {"Cattle Trailer Set", "Livestock trailers in four lengths with painted variants."},
    {"Night Sky Overhaul", "Darker nights, brighter stars and a moon that rises on time."},
    {"Diner Stop Expansion", "Forty roadside diners you can park at."},
    {"Heavy Haul Escort Cars", "Pilot cars that lead oversize loads through towns."},
    {"Nordic Roads Extended", "Fjord roads and ferries north of the base map."},
    {"Cab Interior Lights", "Warm interior lighting for every cab."},
    {"Realistic Traffic Density", "Rush hours in cities, empty roads at night."},
    {"Balkan Border Crossings", "Border posts with queues and inspections."},
    {"Curtain Trailer Skins", "Fifty company skins for curtain-side trailers."},
    {"Winter Weather Pack", "Snow on the roads, frost on the windows."},
    {"Old Town Bypasses", "Narrow bypasses around medieval town centres."},
    {"Dashboard Navigation Plus", "A larger route advisor with lane hints."},
    {"Alpine Valley Farm", "A steep valley map with small fields and a dairy."},
    {"Vintage Tractor Collection", "Six restored tractors from the sixties."},
    {"Grain Silo Extension", "Placeable silos with an unloading conveyor."},
    {"Orchard Production Chain", "Apple and cherry orchards with a cider press."},
    {"Wide Header Set", "Combine headers for wide fields."},
    {"Hedge Trimming Tools", "Mulchers and trimmers for field edges."},
    {"Sheep Pasture Pack", "Fenced pastures, shearing and wool pallets."},
    {"Seasonal Crop Growth", "Crops that grow with the calendar."},
    {"Rally Stage Pack", "Gravel stages with jumps and timed sectors."},
    {"Compact Hatchback Set", "Three small hatchbacks with tuning parts."},
    {"Crash Test Facility", "Barriers, sleds and slow-motion cameras."},
    {"Mountain Pass Map", "Hairpins, tunnels and a summit cafe."},
    {"Classic Muscle Coupe", "A big coupe with five engine choices."},
    {"Drift Tyre Compounds", "Tyres that slide the way drifters like."},
    {"Police Pursuit Configs", "Interceptor versions of the stock sedans."},
    {"Desert Buggy", "A light buggy for sand dunes."},
    {"Logging Crane Truck", "A six-wheel truck with a timber crane."},
    {"Swamp Region Map", "Mud, rivers and broken bridges to repair."},
    {"Snow Chains Everywhere", "Snow chains for every truck, even the scouts."},
    {"Fuel Tanker Trailer", "A long tanker for refuelling outposts."},
    {"Heavy Winch Upgrade", "A stronger winch with a longer cable."},
    {"Arctic Research Base", "A base map with contracts for the research team."},
    {"Tracked Carrier", "A tracked carrier that floats over deep snow."},
    {"Mud Physics Tweaks", "Deeper ruts and stickier mud."},
}};

// Picked by (i * 5 + 3) % 9; since 5 and 9 share no factor, any nine consecutive mods get all nine
// authors, e.g. i = 0 gives index 3, "haybale".
const std::array<const char*, 9> kAuthors = {"fennlowe", "marta_k",   "roadwright",
                                             "haybale",  "oakenshaw", "drivetrain",
                                             "lumen",    "kestrel",   "tallgrass"};

// Lowercases letters and digits and turns each run of other characters into a single underscore;
// the empty check stops a leading underscore, e.g. "Interstate 80 Rework" becomes
// "interstate_80_rework".
std::string slugify(const std::string& title) {
    std::string s;
    for (char c : title) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!s.empty() && s.back() != '_') {
            s += '_';
        }
    }
    // Drops the underscore left by trailing punctuation; a title with no letters or digits gives
    // an empty slug.
    while (!s.empty() && s.back() == '_')
        s.pop_back();
    return s;
}

}  // namespace

std::vector<Mod> make_mods(std::uint64_t max_file_size) {
    std::vector<Mod> mods;
    mods.reserve(kSeeds.size());
    for (std::uint32_t i = 0; i < kSeeds.size(); ++i) {
        std::uint32_t id = i + 1;
        Mod m;
        m.id = id;
        m.title = kSeeds[i].title;
        m.slug = slugify(m.title);
        m.description = kSeeds[i].description;
        m.author = kAuthors[(i * 5 + 3) % kAuthors.size()];
        // For i = 4: major 1 + 4 % 3 = 2, minor 28 % 10 = 8, so "2.8".
        m.version = std::to_string(1 + i % 3) + "." + std::to_string((i * 7) % 10);
        m.category = i / 8;
        // (i * 13) % 21 lies in 0..20, so ratings span 3.0 to 5.0; i = 2 gives 26 % 21 = 5, a
        // rating of 3.5.
        m.rating = 3.0 + static_cast<double>((i * 13) % 21) / 10.0;
        // Counts range from 40 to 9039.
        m.downloads = 40 + (i * 7919) % 9000;
        // A few KB for most files, some larger; the last mod's file is the largest.
        std::uint64_t size = 3000 + std::uint64_t{(i * 2654435761u) % 97} * 1499;
        // Mods with i % 7 == 3 (3, 10, 17, ...) get forty times the size, up to about 5.9 MB
        // before the cap.
        if (i % 7 == 3)
            size *= 40;
        m.file_size = std::min<std::uint64_t>(size, max_file_size);
        // The buffer has ample room for the 19-character timestamp the format produces.
        char date[32];
        std::snprintf(date, sizeof date, "2024-%02u-%02u 10:%02u:00", 1 + i % 12, 1 + (i * 3) % 28,
                      (i * 11) % 60);
        m.created_at = date;
        // Chooses which of the category's three pictures, numbered 1 to 3, the mod shows.
        m.picture = static_cast<int>(1 + i % 3);
        mods.push_back(std::move(m));
    }
    // Downloads and the app's own data refer to this one by its author.
    mods[11].author = "fennlowe";
    // Set after the loop so the header's promise holds whatever the formula gave, even raising
    // this mod's size above its computed value.
    mods.back().file_size = max_file_size;
    return mods;
}

}  // namespace corvane::catalogue
