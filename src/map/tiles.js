// Where the map's background tiles come from: the only place that names them. Edit this file
// (beside map.html) to use another tile provider; the page and the program's request filter read
// it each time the page loads. Keep the provider's attribution and follow its usage policy.
//   url:         tile URL template with {z}, {x}, {y} (and {s} for subdomains, if any)
//   attribution: HTML shown in the map's corner
//   maxZoom:     the provider's highest zoom level
window.rovadelTileSource = {
    url: "https://tile.openstreetmap.org/{z}/{x}/{y}.png",
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors',
    maxZoom: 19
};
